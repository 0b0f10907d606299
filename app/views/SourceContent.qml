import QtQuick
import Korvanta.Display

// A content inside a section, laid out against the whole window like any content; an empty box
// when the content is not known.
SourceView {
    id: view

    NestedContent {
        id: nested

        source: view.source
    }

    Loader {
        active: nested.found
        sourceComponent: ContentView {
            value: nested.content
            generation: 0
            display: view.display
            width: view.width
            height: view.height
        }
    }
}
