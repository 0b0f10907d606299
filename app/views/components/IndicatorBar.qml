import QtQuick
import Korvanta.Display

// The top layer of the screen: status signs in the bottom-left corner, each following one
// holder. A sign that is not shown takes no width, so the shown ones close up to the left.
Item {
    id: bar

    required property IndicateConnectionCubit connection
    required property IndicateNotificationCubit notification
    required property IndicateContentCubit content
    required property IndicateDownloadCubit download

    Row {
        objectName: "indicatorRow"
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 3
        height: 30

        // The network is down: a crossed-out wireless signal (wifi_off).
        AnimateIndicatorIcon {
            visible: !bar.connection.connected
            codePoint: 0xE648
        }
        // A command has just arrived: a lightning bolt (flash_on).
        AnimateIndicatorIcon {
            visible: bar.notification.visible
            codePoint: 0xE3E7
        }
        // Contents have just been laid out: a window with an arrow into it (open_in_browser).
        AnimateIndicatorIcon {
            visible: bar.content.visible
            codePoint: 0xE89D
        }
        DownloadRing {
            visible: bar.download.percent >= 0
            percent: bar.download.percent
        }
    }
}
