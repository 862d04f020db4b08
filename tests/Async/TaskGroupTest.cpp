#include "Async/Async.h"
