#include "door/call_info.h"

namespace door {

CallInfoRecord CallInfo;

void ResetCallInfo() {
  CallInfo = CallInfoRecord{};
}

}  // namespace door
