// The snapshot and rewind of the code-generation cursor.
#include "codegen/cursor.h"

#include "pipeline/compiler.h"

namespace mivo {

CursorSnapshot snapshotCursor(const Compiler& c) {
    return {c.image.mark(), c, c.diag.file, c.diag.line};
}

void rewindCursor(Compiler& c, const CursorSnapshot& snapshot) {
    c.image.rewind(snapshot.image);
    static_cast<CodegenCursor&>(c) = snapshot.cursor;
    c.diag.file = snapshot.file;
    c.diag.line = snapshot.line;
}

}  // namespace mivo
