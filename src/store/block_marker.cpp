/*
 * Copies every row of t_Block out of the session's result set, so the list outlives later queries;
 * an empty table gives an empty list.
 */
#include "store/block_marker.h"

#include <memory>

namespace vantrel {

std::vector<BlockMarker> ReadBlockMarkers(DbSession& db) {
  std::vector<BlockMarker> markers;
  std::shared_ptr<DbRecordset> rows = db.OpenRecordset("SELECT * FROM t_Block");
  if (!rows || rows->RecordCount() <= 0) return markers;
  for (rows->MoveFirst(); !rows->IsEof(); rows->MoveNext())
    markers.push_back({rows->GetText("HostName"), rows->GetText("StartBlock"), rows->GetText("EndBlock")});
  return markers;
}

}  // namespace vantrel
