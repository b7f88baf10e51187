#include <optional>
#include <string>

#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/Thumbnail.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/PageFile.h"

namespace {

constexpr int kJpegQuality = 75;
constexpr DWORD kMappedPathBytes = 4096;

// The file a URL of the server's web site names, through the host's URL-to-path service.
std::optional<std::string> MapUrlToPath(CHttpServerContext* pCtxt, std::string_view url) {
  const std::size_t slashes = url.find("//");
  const std::size_t pathStart = url.find('/', slashes + 2);
  if (pathStart == std::string_view::npos) return std::nullopt;
  const std::string_view urlPath = url.substr(pathStart);
  if (urlPath.size() >= kMappedPathBytes) return std::nullopt;
  std::string buffer(kMappedPathBytes, '\0');
  urlPath.copy(buffer.data(), urlPath.size());
  DWORD size = kMappedPathBytes;
  if (!pCtxt->ServerSupportFunction(HSE_REQ_MAP_URL_TO_PATH, buffer.data(), &size, nullptr)) return std::nullopt;
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// The thumbnail of the page file `path` names: that file when it lies in the cache folder and is
// a page file; otherwise, when the file exists, the thumbnail of its whole-document page file.
kw::Result<kw::ThumbnailImage> ThumbnailFor(const kw::GateSettings& settings, const std::string& path) {
  if (const kw::Result<std::string> inside = kw::ResolveFullPathInside(settings.cacheFolder, path)) {
    kw::Result<kw::ThumbnailImage> image = kw::ReadPageFileThumbnail(*inside);
    if (image || image.error() != kw::PageFileError::kNotPageFile) return image;
  } else if (!kw::FileExists(path)) {
    return std::errc::no_such_file_or_directory;
  }
  const std::string document = kw::WholeDocumentFile(settings, path);
  if (!kw::OpenCacheFile(document)) return std::errc::no_such_file_or_directory;
  return kw::ReadPageFileThumbnail(document);
}

}  // namespace

void kw::GetThumbnail(CKwHttpGateExtension& server, CHttpServerContext* pCtxt, const std::string& pageFile,
                      const std::string&) {
  std::optional<std::string> path = pageFile;
  if (pageFile.find("//") != std::string::npos) path = MapUrlToPath(pCtxt, pageFile);
  if (!path) return;
  const kw::Result<kw::ThumbnailImage> image = ThumbnailFor(*server.Settings(), *path);
  if (!image) return;
  const kw::Result<std::string> jpeg = kw::EncodeJpeg(*image, kJpegQuality);
  if (!jpeg) return;
  server.AddHeader(pCtxt, "Content-Type: image/jpeg\r\n");
  pCtxt->m_pStream->Write(jpeg->data(), jpeg->size());
}
