// A header of the lowest layer that includes only its own layer.
#pragma once
#include "text/encoding.h"
