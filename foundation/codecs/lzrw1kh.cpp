#include "lzrw1kh.h"
