#include "services/download_run_gate.h"
