import QtQuick
import Korvanta.Display

// The root of the screen: a box of the window's size (set by MyApp). The captured box holds
// three layers, bottom to top: the main contents (or the waiting screen), the overlay contents
// and the indicator bar; the message bar lies above it, outside what a screenshot shows.
Item {
    id: root

    required property MyAppState appState
    readonly property string title: appState.title

    focus: true
    Keys.onEscapePressed: event => {
        event.accepted = root.appState.backRequested();
    }
    Keys.onBackPressed: event => {
        event.accepted = root.appState.backRequested();
    }

    Item {
        id: capturedBox

        objectName: "capturedBox"
        anchors.fill: parent
        Component.onCompleted: root.appState.screenCapture.box = capturedBox

        // Main layer: the active main contents, or the waiting screen while there are none.
        WaitingScreen {
            anchors.fill: parent
            visible: root.appState.mainContents.count === 0
        }

        ContentLayer {
            objectName: "mainLayer"
            anchors.fill: parent
            contents: root.appState.mainContents
        }

        ContentLayer {
            objectName: "overlayLayer"
            anchors.fill: parent
            contents: root.appState.overlayContents
        }

        IndicatorBar {
            anchors.fill: parent
            connection: root.appState.display.indicateConnection
            notification: root.appState.display.indicateNotification
            content: root.appState.display.indicateContent
            download: root.appState.display.indicateDownload
        }
    }

    // The message bar of TOAST events.
    Rectangle {
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, toastText.implicitWidth + 48)
        height: toastText.implicitHeight + 24
        radius: 4
        color: "#323232"
        visible: root.appState.toastVisible

        Text {
            id: toastText

            anchors.centerIn: parent
            width: Math.min(implicitWidth, root.width - 96)
            text: root.appState.toastText
            color: "white"
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
    }
}
