#include <optional>
#include <string>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/Thumbnail.h"
#include "Serravo/Shared/FolderPaths.h"

namespace {

constexpr int kJpegQuality = 75;

// The file a URL of the server's web site names, through the host's URL-to-path service.
std::optional<std::string> MapUrlToPath(const kw::Request& request, std::string_view url) {
  const std::size_t pathStart = url.find('/', url.find("://") + 3);
  if (pathStart == std::string_view::npos) return std::nullopt;
  return request.MapUrlToPath(url.substr(pathStart));
}

// The thumbnail of the page file `path` names: that file when it lies in the cache folder and is
// a page file; otherwise, when the file exists, the thumbnail of its whole-document page file made
// from it.
kw::Result<kw::ThumbnailImage> ThumbnailFor(const kw::GateSettings& settings, const kw::DocumentReference& file) {
  if (const kw::Result<std::string> inside = kw::ResolveFullPathInside(settings.cacheFolder, file.text)) {
    kw::Result<kw::ThumbnailImage> image = kw::ReadPageFileThumbnail(*inside);
    if (image || image.error() != kw::PageFileError::kNotPageFile) return image;
  } else if (!file.IsLocalFile() || !kw::FileExists(file.text)) {
    return std::errc::no_such_file_or_directory;
  }
  const std::optional<std::string> document =
      kw::WholeDocumentMadeFor(kw::WholeDocumentFile(settings, file), kw::IdentityOf(file));
  if (!document || !kw::OpenCacheFile(*document)) return std::errc::no_such_file_or_directory;
  return kw::ReadPageFileThumbnail(*document);
}

}  // namespace

kw::Reply kw::GetThumbnail(CKwHttpGateExtension& server, const Request& request, const std::string& pageFile,
                           const std::string&) {
  const DocumentReference reference = ReadReference(pageFile);
  const std::optional<std::string> path = reference.IsUrl() ? MapUrlToPath(request, pageFile) : pageFile;
  if (!path) return server.Unanswered("GetThumbnail: the URL maps to no file: " + pageFile);
  const kw::Result<kw::ThumbnailImage> image = ThumbnailFor(*server.Settings(), ReadReference(*path));
  if (!image) return server.Unanswered("GetThumbnail: no thumbnail in " + *path + " : " + image.error().message());
  kw::Result<std::string> jpeg = kw::EncodeJpeg(*image, kJpegQuality);
  if (!jpeg) return server.Unanswered("GetThumbnail: the thumbnail of " + *path + " is no picture JPEG can hold");
  return Reply::Content("image/jpeg", std::move(*jpeg));
}
