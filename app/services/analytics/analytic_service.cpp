#include "services/analytics/analytic_service.h"

namespace korvanta {

AnalyticService::AnalyticService(bool enabled) : enabled_(enabled) {}

// Nothing to switch: without a back end no event is ever collected.
void AnalyticService::setCollectionEnabled(bool) {}

void AnalyticService::deviceStart() {}

void AnalyticService::deviceResume() {}

void AnalyticService::deviceStop() {}

void AnalyticService::contentEnd(const Json&, int64_t) {}

}  // namespace korvanta
