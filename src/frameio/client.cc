#include "frameio/client.h"
