/*
 * A countdown for the automatic mode, run one phase at a time. Start picks the first phase from
 * whether there are updates or programs. Tick counts one second down and, at zero or below, names
 * the current phase's action. Done moves on to the next phase and its own countdown. The caller
 * must call Done after carrying out RunUpdates or StartPrograms; until then every Tick returns the
 * same action again, because the countdown only keeps falling. Text and ButtonText index their
 * tables by m_phase, so it must stay 0 to 2.
 */
#include "kickoff_scheduler.h"

namespace orvan {

namespace {
constexpr int UpdateCountdown = 10;
constexpr int NothingToDoCountdown = 2;
} // namespace

void TKickoffScheduler::Start(bool hasUpdates, bool hasPrograms, int startDelay)
{
    m_startDelay = startDelay;
    if (hasUpdates) {
        m_phase = 0;
        m_countdown = UpdateCountdown;
    } else if (!hasPrograms) {
        // With neither updates nor programs the run goes straight to the end: from 2, the first
        // Tick gives 1 and None, and the second gives 0 and Quit.
        m_phase = 2;
        m_countdown = NothingToDoCountdown;
    } else {
        m_phase = 1;
        m_countdown = startDelay;
    }
}

TKickoffScheduler::Action TKickoffScheduler::Tick()
{
    // Counting down before the test means a countdown of N gives N-1 Nones and the action on the
    // Nth call; after Now() the next Tick reaches -1 and acts at once.
    --m_countdown;
    if (m_countdown > 0)
        return Action::None;
    switch (m_phase) {
    case 0:
        return Action::RunUpdates;
    case 1:
        return Action::StartPrograms;
    default:
        return Action::Quit;
    }
}

void TKickoffScheduler::Done(Action action)
{
    if (action == Action::RunUpdates) {
        // The programs follow even when the start list is empty, after the
        // delay: the updated drivers and services get their time too.
        m_phase = 1;
        m_countdown = m_startDelay;
    } else if (action == Action::StartPrograms) {
        m_phase = 2;
        // HoldAtEnd is read only here, so it takes effect only if called before
        // Done(StartPrograms); Done(Quit) changes nothing.
        m_countdown = m_quitCountdown;
    }
}

QString TKickoffScheduler::Text() const
{
    static const char *const Waiting[] = {" bis die Updates ausgeführt werden ...",
                                          " bis die Programme gestartet werden ...",
                                          " bis das Programm beendet wird ..."};
    static const char *const Working[] = {"Updates werden ausgeführt ...",
                                          "Programme werden gestartet ...",
                                          "Programm wird beendet ..."};
    // At zero or below, the waiting line turns into the line of the work under way.
    if (m_countdown > 0)
        return QStringLiteral("noch %1 Sekunden").arg(m_countdown) +
               QString::fromUtf8(Waiting[m_phase]);
    return QString::fromUtf8(Working[m_phase]);
}

QString TKickoffScheduler::ButtonText() const
{
    static const char *const Buttons[] = {"sofort ausführen", "sofort starten", "sofort beenden"};
    return QString::fromUtf8(Buttons[m_phase]);
}

} // namespace orvan
