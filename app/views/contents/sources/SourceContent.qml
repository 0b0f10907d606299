import QtQuick
import Korvanta.Display

// A content inside a section, laid out against the whole window like any content; an empty box
// when the content is not known.
SourceView {
    id: view

    NestedContent {
        id: nested

        display: view.display
        source: view.source
    }

    ContentLayer {
        anchors.fill: parent
        contents: nested.contents
    }
}
