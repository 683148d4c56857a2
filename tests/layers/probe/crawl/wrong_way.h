// The crawl layer including the app layer above it: the check must refuse this file.
#pragma once
#include "app/task_host.h"
