#pragma once
// What a message list shows of a message's text.

#include <QString>

namespace quorvel {

/// A list preview (the body already flattened to one line, perhaps cut with "…") without the large-file note: the
/// same markers, download block and download addresses as `stripLargeAttachmentNoise` removes from a body, found
/// in the flat text. A note cut short by the preview's length goes too.
QString stripLargeAttachmentNoiseFromPreview(const QString &preview);

} // namespace quorvel
