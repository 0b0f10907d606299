#include "services/downloads/download_run_gate.h"

namespace korvanta {

void DownloadRunGate::release() { emit released(); }

}  // namespace korvanta
