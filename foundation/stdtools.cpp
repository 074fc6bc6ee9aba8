#include "stdtools.h"
