import QtQuick
import Korvanta.Display

// A layer of contents: one ContentView per content, keyed by its id. The model holds the list
// reversed, so the first content of the list is drawn on top.
Item {
    id: contentLayer

    required property KeyedListModel contents

    Repeater {
        model: contentLayer.contents

        delegate: ContentView {
            required property int index

            anchors.fill: parent
            z: index
        }
    }
}
