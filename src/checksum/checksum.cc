#include "checksum/checksum.h"
