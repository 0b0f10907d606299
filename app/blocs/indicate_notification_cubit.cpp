/*
 * Constructs the command sign; its timing and state come from TimedSignCubit.
 */
#include "blocs/indicate_notification_cubit.h"

namespace korvanta {

IndicateNotificationCubit::IndicateNotificationCubit(QObject* parent) : TimedSignCubit(parent) {}

}  // namespace korvanta
