// One cell that a write-back run writes, or would write in a dry run: where, and the text the
// cell held before and holds after. Plain data, so that a front end can show, sort and copy it
// and hand it back to be written later (applyPendingWrites, held_writes.h).
#pragma once

#include <string>

namespace tablinor::extract {

struct PendingWrite {
  std::string path;    // the workbook as the run named it
  std::string sheet;   // the sheet name as the workbook stores it
  std::string cell;    // the address as the job line gives it
  std::string before;  // the text of the cell's value when it was read
  std::string after;   // the text written in its place
};

}  // namespace tablinor::extract
