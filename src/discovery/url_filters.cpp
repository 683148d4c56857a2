#include "discovery/url_filters.h"

#include "text/gbk.h"

namespace vantrel {


}  // namespace vantrel
