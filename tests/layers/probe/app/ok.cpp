// A higher layer may include a lower one.
#include "crawl/wrong_way.h"
