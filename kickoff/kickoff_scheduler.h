#pragma once

// The automatic mode's course, without a window: three phases, each after a
// countdown of whole seconds (one Tick per second).
//
//   phase 0 (only when there are updates): 10 seconds, then the updates;
//   phase 1: the start delay, then the programs;
//   phase 2: 1 second (2 when there was nothing to do; longer when something
//   failed, HoldAtEnd), then the end.
//
// Tick answers what is due; the caller does it and calls Done, which starts
// the next phase's countdown. Now ("sofort ...") sets the countdown to 0, so
// the next tick carries the phase out.

#include <QString>

namespace orvan {

class TKickoffScheduler
{
public:
    enum class Action { None, RunUpdates, StartPrograms, Quit };

    void Start(bool hasUpdates, bool hasPrograms, int startDelay);

    Action Tick();
    void Done(Action action);
    void Now() { m_countdown = 0; }
    // After failures the end waits this long, so that they can be read.
    void HoldAtEnd(int seconds) { m_quitCountdown = seconds; }

    int Phase() const { return m_phase; }
    int Countdown() const { return m_countdown; }

    // The countdown line and the button: "noch 7 Sekunden bis ..." with
    // "sofort ausführen"; at 0 the line of the work being done and no button.
    QString Text() const;
    QString ButtonText() const;
    bool ButtonVisible() const { return m_countdown > 0; }

private:
    int m_phase = 2;
    int m_countdown = 0;
    int m_startDelay = 0;
    int m_quitCountdown = 1;
};

} // namespace orvan
