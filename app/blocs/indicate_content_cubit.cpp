/*
 * Constructs the contents sign; showing and timed hiding come from TimedSignCubit.
 */
#include "blocs/indicate_content_cubit.h"

namespace korvanta {

IndicateContentCubit::IndicateContentCubit(QObject* parent) : TimedSignCubit(parent) {}

}  // namespace korvanta
