import QtQuick
import QtQuick.Controls
import Korvanta.Display

// Why a web page could not be set up: the engine's code and message, in a modal box over the
// whole window that takes every click and key while it is up. The root holds the one dialog;
// its state (WebErrorDialogState) opens it, closes it after a while, and "Continue" closes it.
Item {
    id: dialog

    required property WebErrorDialogState dialogState
    readonly property string title: "Error"

    // The dialog went down: the keyboard goes back to the window.
    signal dismissed

    visible: dialog.dialogState.opened
    focus: visible
    onVisibleChanged: {
        if (dialog.visible)
            dialog.forceActiveFocus();
        else
            dialog.dismissed();
    }
    Keys.onPressed: function(event) {
        event.accepted = true;
    }

    Rectangle {
        anchors.fill: parent
        color: "#80000000"
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: function(wheel) {
            wheel.accepted = true;
        }
    }

    Rectangle {
        objectName: "errorBox"
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, Math.max(320, content.implicitWidth + 48))
        height: content.implicitHeight + 48
        color: "white"
        radius: 4

        Column {
            id: content

            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12

            Text {
                text: dialog.title
                font.pixelSize: 20
                font.bold: true
            }

            Text {
                width: parent.width
                text: "Code: " + dialog.dialogState.code
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            Text {
                width: parent.width
                // The engine's text, never read as markup.
                text: "Message: " + dialog.dialogState.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            Button {
                anchors.right: parent.right
                text: "Continue"
                onClicked: dialog.dialogState.close()
            }
        }
    }
}
