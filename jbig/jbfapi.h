// jbfapi.h - internal to the jbf library: the state gate shared by every gated operation.
#pragma once
#include "jbf.h"

// True when a gated call may act: no error recorded and `accepted` (the state test of the caller) holds. Records
// JBF_ERR_STATE on a clean context whose state is refused.
bool jbfStateGate(JbfContext* ctx, bool accepted);
