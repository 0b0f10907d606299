import QtQuick
import Korvanta.Display

// One content laid out against the window: its sections in their boxes, later ones on top.
Item {
    id: view

    required property contentValue value
    required property int generation
    required property DisplayContext display

    ContentViewState {
        id: viewState

        content: view.value
        generation: view.generation
        display: view.display
    }

    Repeater {
        model: viewState.sections

        delegate: ContentSection {
            required property int index
            required property rect box

            x: box.x
            y: box.y
            width: box.width
            height: box.height
            z: index
        }
    }
}
