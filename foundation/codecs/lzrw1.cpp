#include "lzrw1.h"
