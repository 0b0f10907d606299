import QtQuick
import QtQuick.Controls

// Why a web page could not be set up: the engine's code and message, in a modal box over the
// whole window that takes every click and key until "Continue" closes it. It belongs to the
// window, not to the page's view, which the section may remove meanwhile. (A plain item rather
// than a popup: a popup made from C++ and left open is used after it is freed when its window
// goes.)
Item {
    id: dialog

    required property int code
    required property string message
    readonly property string title: "Error"
    property bool opened: true

    signal closed

    function accept() {
        dialog.opened = false;
        dialog.closed();
    }

    anchors.fill: parent
    z: 1000000
    visible: dialog.opened
    focus: true
    Keys.onPressed: function(event) {
        event.accepted = true;
    }
    Component.onCompleted: dialog.forceActiveFocus()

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
                text: "Code: " + dialog.code
                wrapMode: Text.Wrap
            }

            Text {
                width: parent.width
                text: "Message: " + dialog.message
                wrapMode: Text.Wrap
            }

            Button {
                anchors.right: parent.right
                text: "Continue"
                onClicked: dialog.accept()
            }
        }
    }
}
