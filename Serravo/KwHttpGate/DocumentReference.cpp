/*
 * Turns a reference's text into a DocumentReference. The kind is settled first, because reading
 * the given id and the extension depends on whether the text is a URL; the cache id, resolved path
 * and file status are left for later steps.
 */
#include "Serravo/KwHttpGate/DocumentReference.h"

#include "Platform/Shares/Shares.h"
#include "Serravo/Shared/TextUtilities.h"
#include "Platform/System/Addresses.h"

namespace kw {

ReferenceKind ClassifyReference(std::string_view text, std::string_view uploadName) {
  switch (ClassifyAddress(text)) {
    case AddressKind::kUrl: return ReferenceKind::kUrl;
    case AddressKind::kSharePath: return ReferenceKind::kSharePath;
    case AddressKind::kLocalPath: break;
  }
  return uploadName.size() > 1 ? ReferenceKind::kUpload : ReferenceKind::kLocalPath;
}

DocumentReference ReadReference(std::string text, std::string_view uploadName) {
  DocumentReference reference;
  reference.kind = ClassifyReference(text, uploadName);
  reference.givenId = GivenCacheId(text, reference.IsUrl());
  reference.extension = StoredSourceExtension(text, reference.IsUrl());
  // Moved last: the lines above still read the text.
  reference.text = std::move(text);
  return reference;
}

std::string SourceOf(const DocumentReference& reference) {
  return WithoutGivenCacheId(reference.text, reference.IsUrl());
}

}  // namespace kw
