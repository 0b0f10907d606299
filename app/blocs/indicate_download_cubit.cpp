#include "blocs/indicate_download_cubit.h"

#include <algorithm>
#include <climits>

namespace korvanta {

IndicateDownloadCubit::IndicateDownloadCubit(QObject* parent) : QObject(parent) {}

void IndicateDownloadCubit::update(int64_t percent) {
  const IndicateDownloadState next =
      percent < 0 ? IndicateDownloadState{} : IndicateDownloadState{IndicateDownloadState::Kind::Update, percent};
  if (state_.replace(next)) emit stateChanged();
}

int IndicateDownloadCubit::percent() const {
  // The ring draws at most a full circle; a larger figure from outside must not wrap the int.
  return static_cast<int>(std::min<int64_t>(state_.get().percent, INT_MAX));
}

}  // namespace korvanta
