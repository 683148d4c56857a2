// One row of t_Block: on pages whose host contains `host`, pictures are looked for only between
// `head` and the next `tail`. The picture pass reads the rows; the block marker editor edits them.
#pragma once

#include <string>
#include <vector>

#include "store/db_session.h"

namespace vantrel {

struct BlockMarker {
  std::string host;
  std::string head;
  std::string tail;
};

// Every row of t_Block in the order the database returns them; raises DbError when the table
// cannot be read.
std::vector<BlockMarker> ReadBlockMarkers(DbSession& db);

}  // namespace vantrel
