import QtQuick
import Korvanta.Display

// The root of the screen: a box of the window's size (set by MyApp), holding bottom to top the
// main contents (or the waiting screen), the overlay contents, the indicator bar, the message bar
// and the window's one error dialog. Screenshots and the screen's self-check capture all of it,
// as the screen shows it.
Item {
    id: root

    required property MyAppState appState
    readonly property string title: appState.title

    focus: true
    Component.onCompleted: root.appState.screenCapture.box = root
    Keys.onEscapePressed: event => {
        event.accepted = root.appState.backRequested();
    }
    Keys.onBackPressed: event => {
        event.accepted = root.appState.backRequested();
    }

    Item {
        objectName: "layers"
        anchors.fill: parent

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

    WebErrorDialog {
        anchors.fill: parent
        dialogState: root.appState.display.webErrorDialog
        onDismissed: root.forceActiveFocus()
    }
}
