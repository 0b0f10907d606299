import QtQuick
import QtQuick.Controls

// Why a web page could not be set up: the engine's code and message, closed with "Continue".
Dialog {
    id: dialog

    required property int code
    required property string message

    title: "Error"
    modal: true
    anchors.centerIn: parent

    Column {
        spacing: 8

        Text {
            text: "Code: " + dialog.code
        }

        Text {
            text: "Message: " + dialog.message
        }
    }

    footer: DialogButtonBox {
        Button {
            text: "Continue"
            onClicked: dialog.accept()
        }
    }
}
