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
// from it. `failure` says why there is none.
std::optional<kw::ThumbnailImage> ThumbnailFor(const kw::GateSettings& settings, const kw::DocumentReference& file,
                                               std::string& failure) {
  const auto fromPageFile = [&](const std::string& path, bool orNot) -> std::optional<kw::ThumbnailImage> {
    kw::Result<kw::ThumbnailImage> image = kw::ReadPageFileThumbnail(path);
    if (image) return std::move(*image);
    if (orNot && image.error() == kw::PageFileError::kNotPageFile) return std::nullopt;
    failure = "no thumbnail in " + path + " : " + image.error().message();
    return std::nullopt;
  };
  const kw::Result<std::string> inside = kw::ResolveFullPathInside(settings.cacheFolder, file.text);
  if (inside) {
    std::optional<kw::ThumbnailImage> image = fromPageFile(*inside, true);
    if (image || !failure.empty()) return image;
  } else if (!file.IsLocalFile() || !kw::FileExists(file.text)) {
    failure = "no file " + file.text;
    return std::nullopt;
  }
  const std::optional<std::string> document =
      kw::WholeDocumentMadeFor(kw::WholeDocumentFile(settings, file), kw::IdentityOf(file));
  if (!document || !kw::OpenCacheFile(*document)) {
    failure = inside ? "no thumbnail in " + *inside + " : it is no page file, and no page file was made from it"
                     : file.text + " lies outside the cache folder, and no page file of the cache was made from it";
    return std::nullopt;
  }
  return fromPageFile(*document, false);
}

}  // namespace

kw::Reply kw::GetThumbnail(CKwHttpGateExtension& server, const Request& request, const std::string& pageFile,
                           const std::string&) {
  const DocumentReference reference = ReadReference(pageFile);
  const std::optional<std::string> path = reference.IsUrl() ? MapUrlToPath(request, pageFile) : pageFile;
  if (!path) return server.Unanswered("GetThumbnail: the URL maps to no file: " + pageFile);
  std::string failure;
  const std::optional<kw::ThumbnailImage> image = ThumbnailFor(*server.Settings(), ReadReference(*path), failure);
  if (!image) return server.Unanswered("GetThumbnail: " + failure);
  kw::Result<std::string> jpeg = kw::EncodeJpeg(*image, kJpegQuality);
  if (!jpeg) return server.Unanswered("GetThumbnail: the thumbnail of " + *path + " is no picture JPEG can hold");
  return Reply::Content("image/jpeg", std::move(*jpeg));
}
