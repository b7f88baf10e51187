// Encryption and signatures of the written file. Signatures are detached CMS made with OpenSSL
// from a PKCS#12 certificate; MuPDF reserves their place and hands over the bytes to sign.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/LoadedLibrary.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace {

int EncryptMethod(int keyLength) {
  switch (keyLength) {
    case klRC4_40: return PDF_ENCRYPT_RC4_40;
    case klRC4_128:
    case klRC4_128Ex: return PDF_ENCRYPT_RC4_128;
    case klAES128: return PDF_ENCRYPT_AES_128;
    case klAES256:
    case klAES256R6: return PDF_ENCRYPT_AES_256;
    default: return -1;
  }
}

int Permissions(int restrictions) {
  static constexpr std::pair<int, int> kDenied[] = {
      {rsDenyPrint, PDF_PERM_PRINT},       {rsDenyModify, PDF_PERM_MODIFY},
      {rsDenyCopy, PDF_PERM_COPY},         {rsDenyAnnotate, PDF_PERM_ANNOTATE},
      {rsDenyFillForms, PDF_PERM_FORM},    {rsDenyAccessibility, PDF_PERM_ACCESSIBILITY},
      {rsDenyAssemble, PDF_PERM_ASSEMBLE}, {rsDenyPrintHighRes, PDF_PERM_PRINT_HQ}};
  // Bits 7 and 8 and 13 to 32 are 1 as the PDF reference asks; bits 1 and 2 are 0.
  int permissions = ~0 & ~3;
  for (auto [deny, permission] : kDenied)
    if (restrictions & deny) permissions &= ~permission;
  return permissions;
}

// ---- the certificate and the CMS signer ----

// OpenSSL's libcrypto, loaded when a document is first signed: loading it costs every process
// that links this library, and few documents are signed.
struct Crypto {
  decltype(&::BIO_free) bioFree = nullptr;
  decltype(&::BIO_new_file) bioNewFile = nullptr;
  decltype(&::BIO_new_mem_buf) bioNewMemBuf = nullptr;
  decltype(&::CMS_ContentInfo_free) cmsFree = nullptr;
  decltype(&::CMS_sign) cmsSign = nullptr;
  decltype(&::EVP_PKEY_free) keyFree = nullptr;
  decltype(&::OPENSSL_sk_pop_free) stackPopFree = nullptr;
  decltype(&::OSSL_PROVIDER_load) providerLoad = nullptr;
  decltype(&::OSSL_PROVIDER_unload) providerUnload = nullptr;
  decltype(&::PKCS12_free) pkcs12Free = nullptr;
  decltype(&::PKCS12_parse) pkcs12Parse = nullptr;
  decltype(&::X509_NAME_get_text_by_NID) nameTextByNid = nullptr;
  decltype(&::X509_free) certFree = nullptr;
  decltype(&::X509_get_subject_name) subjectName = nullptr;
  decltype(&::d2i_PKCS12_bio) readPkcs12 = nullptr;
  decltype(&::i2d_CMS_ContentInfo) writeCms = nullptr;
};

// Old PKCS#12 files are encrypted with RC2 or 3DES, which OpenSSL 3 keeps in its legacy provider;
// loading it means loading the default one by name too. Both stay until the process ends.
class Providers {
 public:
  explicit Providers(const Crypto& crypto)
      : crypto_(crypto),
        legacy_(crypto.providerLoad(nullptr, "legacy")),
        default_(crypto.providerLoad(nullptr, "default")) {}
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;
  ~Providers() {
    if (default_) crypto_.providerUnload(default_);
    if (legacy_) crypto_.providerUnload(legacy_);
  }

 private:
  const Crypto& crypto_;
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* default_;
};

// libcrypto with its providers loaded, nullptr when it cannot be loaded.
const Crypto* LoadedCrypto() {
  return kw::LoadedFunctions<Crypto>("libcrypto.so.3", [](void* library, Crypto& crypto) {
    const bool found = kw::FindSymbol(library, "BIO_free", crypto.bioFree) &&
                       kw::FindSymbol(library, "BIO_new_file", crypto.bioNewFile) &&
                       kw::FindSymbol(library, "BIO_new_mem_buf", crypto.bioNewMemBuf) &&
                       kw::FindSymbol(library, "CMS_ContentInfo_free", crypto.cmsFree) &&
                       kw::FindSymbol(library, "CMS_sign", crypto.cmsSign) &&
                       kw::FindSymbol(library, "EVP_PKEY_free", crypto.keyFree) &&
                       kw::FindSymbol(library, "OPENSSL_sk_pop_free", crypto.stackPopFree) &&
                       kw::FindSymbol(library, "OSSL_PROVIDER_load", crypto.providerLoad) &&
                       kw::FindSymbol(library, "OSSL_PROVIDER_unload", crypto.providerUnload) &&
                       kw::FindSymbol(library, "PKCS12_free", crypto.pkcs12Free) &&
                       kw::FindSymbol(library, "PKCS12_parse", crypto.pkcs12Parse) &&
                       kw::FindSymbol(library, "X509_NAME_get_text_by_NID", crypto.nameTextByNid) &&
                       kw::FindSymbol(library, "X509_free", crypto.certFree) &&
                       kw::FindSymbol(library, "X509_get_subject_name", crypto.subjectName) &&
                       kw::FindSymbol(library, "d2i_PKCS12_bio", crypto.readPkcs12) &&
                       kw::FindSymbol(library, "i2d_CMS_ContentInfo", crypto.writeCms);
    if (!found) return false;
    static const Providers providers(crypto);
    return true;
  });
}

struct Certificate {
  const Crypto& crypto;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509) * chain = nullptr;
  explicit Certificate(const Crypto& crypto) : crypto(crypto) {}
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  ~Certificate() {
    crypto.keyFree(key);
    crypto.certFree(cert);
    // sk_X509_pop_free(chain, X509_free), spelt out as the macro calls libcrypto by name.
    crypto.stackPopFree(reinterpret_cast<OPENSSL_STACK*>(chain),
                        reinterpret_cast<OPENSSL_sk_freefunc>(crypto.certFree));
  }
};

// 0, PDF_E_FILE (unreadable) or PDF_E_WRONG_PASSWORD (not a PKCS#12 file this password opens).
int LoadCertificate(const char* file, const char* password, Certificate& certificate) {
  const Crypto& crypto = certificate.crypto;
  if (!file || !*file) return PDF_E_FILE;
  BIO* bio = crypto.bioNewFile(file, "rb");
  if (!bio) return PDF_E_FILE;
  PKCS12* p12 = crypto.readPkcs12(bio, nullptr);
  crypto.bioFree(bio);
  if (!p12) return PDF_E_WRONG_PASSWORD;
  const int parsed =
      crypto.pkcs12Parse(p12, password ? password : "", &certificate.key, &certificate.cert, &certificate.chain);
  crypto.pkcs12Free(p12);
  return parsed == 1 && certificate.key && certificate.cert ? 0 : PDF_E_WRONG_PASSWORD;
}

// The DER of a detached CMS signature of `data`, empty on failure.
std::string SignDetached(const Certificate& certificate, const unsigned char* data, size_t size) {
  const Crypto& crypto = certificate.crypto;
  std::string der;
  BIO* in = crypto.bioNewMemBuf(size ? data : reinterpret_cast<const unsigned char*>(""), static_cast<int>(size));
  if (!in) return der;
  CMS_ContentInfo* cms = crypto.cmsSign(certificate.cert, certificate.key, certificate.chain, in,
                                        CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
  crypto.bioFree(in);
  if (!cms) return der;
  const int length = crypto.writeCms(cms, nullptr);
  if (length > 0) {
    der.resize(static_cast<size_t>(length));
    unsigned char* out = reinterpret_cast<unsigned char*>(der.data());
    if (crypto.writeCms(cms, &out) != length) der.clear();
  }
  crypto.cmsFree(cms);
  return der;
}

struct Signer {
  pdf_pkcs7_signer base;
  int refs = 1;
  Certificate certificate;
  size_t maxDigest = 0;
  explicit Signer(const Crypto& crypto) : base{}, certificate(crypto) {}
};

Signer* Of(pdf_pkcs7_signer* signer) { return reinterpret_cast<Signer*>(signer); }

pdf_pkcs7_signer* KeepSigner(fz_context*, pdf_pkcs7_signer* signer) {
  if (signer) ++Of(signer)->refs;
  return signer;
}

void DropSigner(fz_context*, pdf_pkcs7_signer* signer) {
  if (signer && --Of(signer)->refs == 0) delete Of(signer);
}

char* NameEntry(fz_context* ctx, const Crypto& crypto, X509_NAME* name, int nid) {
  char text[256];
  if (crypto.nameTextByNid(name, nid, text, sizeof text) < 0) return nullptr;
  return fz_strdup(ctx, text);
}

pdf_pkcs7_distinguished_name* SigningName(fz_context* ctx, pdf_pkcs7_signer* signer) {
  const Certificate& certificate = Of(signer)->certificate;
  const Crypto& crypto = certificate.crypto;
  X509_NAME* subject = crypto.subjectName(certificate.cert);
  auto* dn = fz_malloc_struct(ctx, pdf_pkcs7_distinguished_name);
  fz_try(ctx) {
    dn->cn = NameEntry(ctx, crypto, subject, NID_commonName);
    dn->o = NameEntry(ctx, crypto, subject, NID_organizationName);
    dn->ou = NameEntry(ctx, crypto, subject, NID_organizationalUnitName);
    dn->email = NameEntry(ctx, crypto, subject, NID_pkcs9_emailAddress);
    dn->c = NameEntry(ctx, crypto, subject, NID_countryName);
  }
  fz_catch(ctx) {
    pdf_signature_drop_distinguished_name(ctx, dn);
    fz_rethrow(ctx);
  }
  return dn;
}

size_t MaxDigestSize(fz_context*, pdf_pkcs7_signer* signer) { return Of(signer)->maxDigest; }

int CreateDigest(fz_context* ctx, pdf_pkcs7_signer* signer, fz_stream* in, unsigned char* digest, size_t length) {
  fz_buffer* bytes = fz_read_all(ctx, in, 0);
  unsigned char* data = nullptr;
  const size_t size = fz_buffer_storage(ctx, bytes, &data);
  bool ok = false;
  std::string der;
  try {
    der = SignDetached(Of(signer)->certificate, data, size);
    ok = !der.empty() && der.size() <= length;
  } catch (...) {}
  fz_drop_buffer(ctx, bytes);
  if (!ok) return 0;
  std::memcpy(digest, der.data(), der.size());
  return static_cast<int>(der.size());
}

// ---- the signature field ----

// The /P of the document's certification (its DocMDP signature): 1 no changes, 2 form filling and
// signing, 3 also annotations; 0 when the document is not certified. Throws MuPDF errors.
int CertificationLevel(fz_context* ctx, pdf_document* doc) {
  pdf_obj* signature = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Perms/DocMDP");
  pdf_obj* references = pdf_dict_get(ctx, signature, PDF_NAME(Reference));
  for (int i = 0, n = pdf_array_len(ctx, references); i < n; ++i) {
    pdf_obj* reference = pdf_array_get(ctx, references, i);
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, reference, PDF_NAME(TransformMethod)), PDF_NAME(DocMDP))) continue;
    pdf_obj* level = pdf_dict_getp(ctx, reference, "TransformParams/P");
    return pdf_is_int(ctx, level) ? pdf_to_int(ctx, level) : 2;
  }
  return signature ? 2 : 0;
}

// `wanted` when no field of the document has that name, else the first of wanted2, wanted3 ...
// (a trailing number counted on: Signature1 gives Signature2) that none has.
std::string FreeFieldName(PDF* pdf, const std::string& wanted) {
  std::vector<std::string> taken;
  for (int i = 0, n = pdfGetFieldCount(pdf); i < n; ++i) taken.push_back((*pdf->fields)[i].name);
  auto isTaken = [&](const std::string& name) { return std::find(taken.begin(), taken.end(), name) != taken.end(); };
  if (!isTaken(wanted)) return wanted;
  size_t digits = wanted.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(wanted[digits - 1])) && wanted.size() - digits < 6)
    --digits;
  const std::string stem = wanted.substr(0, digits);
  int number = digits < wanted.size() ? std::stoi(wanted.substr(digits)) : 1;
  std::string name;
  do {
    name = stem + std::to_string(++number);
  } while (isTaken(name));
  return name;
}

// `rect` moved into `box`, and shrunk to fit it (keeping its proportions) when it is larger.
fz_rect FittedRect(fz_rect box, fz_rect rect) {
  float width = rect.x1 - rect.x0, height = rect.y1 - rect.y0;
  const float boxWidth = box.x1 - box.x0, boxHeight = box.y1 - box.y0;
  if (width > boxWidth || height > boxHeight) {
    const float scale = std::min(boxWidth / width, boxHeight / height);
    width *= scale;
    height *= scale;
  }
  const float x = std::clamp(rect.x0, box.x0, box.x1 - width);
  const float y = std::clamp(rect.y0, box.y0, box.y1 - height);
  return fz_make_rect(x, y, x + width, y + height);
}

// The page's rotation as MuPDF displays it: 0, 90, 180 or 270. Throws MuPDF errors.
int DisplayedRotation(fz_context* ctx, pdf_page* page) {
  int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate))) % 360;
  if (rotate < 0) rotate += 360;
  return (rotate + 45) / 90 * 90 % 360;
}

// After signing a field on a turned page: MuPDF lays the appearance out as the page is displayed
// but leaves the form unturned, which shows it sideways (and stretched for a quarter turn). The
// form turns against the page (its box, turned by its matrix, is fitted into the field's
// rectangle), so that the signature reads upright. Throws MuPDF errors.
void TurnWithPage(fz_context* ctx, pdf_page* page, pdf_obj* field) {
  const int rotation = DisplayedRotation(ctx, page);
  pdf_obj* appearance = pdf_dict_getp(ctx, field, "AP/N");
  if (!rotation || !pdf_is_stream(ctx, appearance)) return;
  pdf_dict_put_matrix(ctx, appearance, PDF_NAME(Matrix), fz_rotate(rotation));
  pdf_obj* characteristics = pdf_dict_get(ctx, field, PDF_NAME(MK));
  if (!pdf_is_dict(ctx, characteristics)) characteristics = pdf_dict_put_dict(ctx, field, PDF_NAME(MK), 1);
  pdf_dict_put_int(ctx, characteristics, PDF_NAME(R), rotation);
}

// The widget of page `number` (from 1) whose object is `object`, loaded on `page`. Throws MuPDF errors.
pdf_annot* FindWidget(fz_context* ctx, pdf_page* page, int object) {
  for (pdf_annot* widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget))
    if (pdf_to_num(ctx, pdf_annot_obj(ctx, widget)) == object) return widget;
  fz_throw(ctx, FZ_ERROR_GENERIC, "signature field not found");
}

// Adds an invisible signature field named `name` to page 1 of `doc`: its object number. Throws MuPDF
// errors.
int CreateInvisibleField(fz_context* ctx, pdf_document* doc, std::string& name) {
  pdf_page* page = pdf_load_page(ctx, doc, 0);
  pdf_annot* widget = nullptr;
  int object = 0;
  fz_var(widget);
  fz_try(ctx) {
    widget = pdf_create_signature_widget(ctx, page, name.data());
    pdf_set_annot_rect(ctx, widget, fz_make_rect(0, 0, 0, 0));
    pdf_dict_put_int(ctx, pdf_annot_obj(ctx, widget), PDF_NAME(F), 132);  // print, locked
    object = pdf_to_num(ctx, pdf_annot_obj(ctx, widget));
  }
  fz_always(ctx) {
    pdf_drop_annot(ctx, widget);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return object;
}

// The signature field to sign: its widget's object number and page (from 1), and whether it shows
// the signature (made by pdfCreateSigField) or not.
struct SignedField {
  int object;
  int page;
  bool visible;
};

// Signs `target` in `doc`. Throws MuPDF errors.
void SignField(fz_context* ctx, pdf_document* doc, pdf_pkcs7_signer* signer, const char* reason,
               const char* location, SignedField target) {
  pdf_page* page = pdf_load_page(ctx, doc, target.page - 1);
  fz_try(ctx) {
    pdf_annot* widget = FindWidget(ctx, page, target.object);
    pdf_obj* field = pdf_annot_obj(ctx, widget);
    const int flags = target.visible ? PDF_SIGNATURE_DEFAULT_APPEARANCE & ~PDF_SIGNATURE_SHOW_LOGO : 0;
    pdf_sign_signature(ctx, widget, signer, flags, nullptr, reason, location);
    // MuPDF shows the reason and the location only in the appearance. Changing the signature
    // dictionary or the field now would start a new increment that the byte range does not cover.
    pdf_obj* value = pdf_dict_get(ctx, field, PDF_NAME(V));
    const int disallow = doc->disallow_new_increments;
    doc->disallow_new_increments = 1;
    fz_try(ctx) {
      if (target.visible) TurnWithPage(ctx, page, field);
      if (reason && *reason) pdf_dict_put_text_string(ctx, value, PDF_NAME(Reason), reason);
      if (location && *location) pdf_dict_put_text_string(ctx, value, PDF_NAME(Location), location);
    }
    fz_always(ctx) { doc->disallow_new_increments = disallow; }
    fz_catch(ctx) { fz_rethrow(ctx); }
  }
  fz_always(ctx) { fz_drop_page(ctx, &page->super); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Whether a widget on a page of `doc` is a signature field that holds a signature. Throws MuPDF
// errors.
bool PagesHoldSignedWidget(fz_context* ctx, pdf_document* doc) {
  for (int page = 0, pages = pdf_count_pages(ctx, doc); page < pages; ++page) {
    pdf_obj* annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, page), PDF_NAME(Annots));
    for (int i = 0, n = pdf_array_len(ctx, annots); i < n; ++i) {
      pdf_obj* annot = pdf_array_get(ctx, annots, i);
      if (pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(FT)), PDF_NAME(Sig)) &&
          pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, annot, PDF_NAME(V))))
        return true;
    }
  }
  return false;
}

int SetEncryption(PDF* pdf, const char* openPassword, const char* ownerPassword, int keyLength, int restrictions) {
  const int method = EncryptMethod(keyLength);
  const size_t limit = sizeof(pdf_write_options{}.opwd_utf8) - 1;
  if (method < 0 || (openPassword && std::strlen(openPassword) > limit) ||
      (ownerPassword && std::strlen(ownerPassword) > limit))
    return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kProtection)) return refused;
  try {
    pdf->openPassword = openPassword ? openPassword : "";
    pdf->ownerPassword = ownerPassword ? ownerPassword : "";
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  pdf->encryptMethod = method;
  pdf->permissions = Permissions(restrictions);
  return 1;
}

}  // namespace

namespace kw::pdf {

struct PendingSignature {
  Signer* signer;  // a reference of its own
  std::optional<std::string> reason, location;
  SignedField field;
};

void PendingSignatureDrop::operator()(PendingSignature* signature) const {
  DropSigner(nullptr, &signature->signer->base);
  delete signature;
}

void SignWrittenDocument(PDF* pdf, pdf_document* written) {
  const PendingSignature& pending = *pdf->pendingSignature;
  SignField(pdf->ctx, written, &pending.signer->base, pending.reason ? pending.reason->c_str() : nullptr,
            pending.location ? pending.location->c_str() : nullptr, pending.field);
}

bool HoldsSignatures(PDF* pdf) {
  const int count = std::max(pdfGetFieldCount(pdf), 0);
  fz_context* ctx = pdf->ctx;
  bool found = false;
  for (int i = 0; i < count && !found; ++i) {
    const Field& field = (*pdf->fields)[i];
    if (field.type != ftSignature || !field.object) continue;
    ObjPtr object(ctx);
    MuTry(ctx, PDF_E_FAILED, [&] {
      object.reset(pdf_load_object(ctx, pdf->out.get(), field.object));
      found = pdf_is_dict(ctx, pdf_dict_get_inheritable(ctx, object.get(), PDF_NAME(V)));
    });
  }
  // A later update may have taken the fields out of the form while their signatures still cover
  // the earlier revisions; their widgets on the pages still show them.
  if (!found) MuTry(ctx, PDF_E_FAILED, [&] { found = PagesHoldSignedWidget(ctx, pdf->out.get()); });
  return found;
}

void ApplyEncryption(const PDF* pdf, pdf_write_options& options) {
  options.do_encrypt = pdf->encryptMethod;
  if (pdf->encryptMethod == PDF_ENCRYPT_KEEP || pdf->encryptMethod == PDF_ENCRYPT_NONE) return;
  options.permissions = pdf->permissions;
  std::snprintf(options.opwd_utf8, sizeof options.opwd_utf8, "%s", pdf->ownerPassword.c_str());
  std::snprintf(options.upwd_utf8, sizeof options.upwd_utf8, "%s", pdf->openPassword.c_str());
}

}  // namespace kw::pdf

int pdfSetEncryption(PDF* pdf, const char* openPassword, const char* ownerPassword, int keyLength, int restrictions) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  return SetEncryption(pdf, openPassword, ownerPassword, keyLength, restrictions);
}

int pdfEncryptPDFW(PDF* pdf, const char16_t* file, const char* openPassword, const char* ownerPassword, int keyLength,
                   int restrictions) {
  if (!pdf || !file) return PDF_E_INVALID_ARGUMENT;
  int result = pdfCreateNewPDFW(pdf, file);
  if (result >= 0) result = pdfOpenImportFileW(pdf, file, ptOpen, nullptr);
  if (result >= 0) result = pdfImportPDFFile(pdf, 1, 1.0, 1.0);
  if (result >= 0) result = SetEncryption(pdf, openPassword, ownerPassword, keyLength, restrictions);
  if (result >= 0) result = pdfCloseFile(pdf);
  pdf->Close();
  return result < 0 ? result : 0;
}

int pdfSetPageCoords(PDF* pdf, int topDown) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  pdf->topDownCoords = topDown == 1;
  return 1;
}

int pdfCreateSigField(PDF* pdf, const char16_t* name, int parent, double posX, double posY, double width,
                      double height) {
  if (!pdf || !name || parent != -1 || !(width > 0) || !(height > 0)) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->pageNumber) return PDF_E_NO_OPEN_PAGE;
  if (int refused = Allow(pdf, Change::kFields)) return refused;
  std::string fieldName;
  try {
    fieldName = FreeFieldName(pdf, kw::Utf16ToUtf8(name));
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  fz_context* ctx = pdf->ctx;
  int object = 0;
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        // MuPDF places annotations in page space: the visible box as displayed, turned by the
        // page's rotation, from its top-left corner with y down.
        const fz_rect shown = pdf_bound_page(ctx, pdf->page.get());
        const double top = pdf->topDownCoords ? posY : shown.y1 - shown.y0 - posY - height;
        const fz_rect rect = FittedRect(shown, fz_make_rect(posX, top, posX + width, top + height));
        pdf_annot* widget = pdf_create_signature_widget(ctx, pdf->page.get(), fieldName.data());
        fz_try(ctx) {
          pdf_set_annot_rect(ctx, widget, rect);
          pdf_dict_put_int(ctx, pdf_annot_obj(ctx, widget), PDF_NAME(F), 4);  // print
          object = pdf_to_num(ctx, pdf_annot_obj(ctx, widget));
        }
        fz_always(ctx) { pdf_drop_annot(ctx, widget); }
        fz_catch(ctx) { fz_rethrow(ctx); }
      }))
    return result;
  pdf->signatureField = object;
  pdf->signaturePage = pdf->pageNumber;
  pdf->fields.reset();
  const int count = pdfGetFieldCount(pdf);
  for (int i = 0; i < count; ++i)
    if ((*pdf->fields)[i].object == object) return i + 1;
  return PDF_E_FAILED;
}

int pdfCloseAndSignFileEx(PDF* pdf, const char* openPassword, const char* ownerPassword, int keyLength,
                          int restrictions, const char* certFile, const char* password, const char* reason,
                          const char* location) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  int result = pdf->outputPath.empty() ? PDF_E_INVALID_ARGUMENT : 1;
  if (result > 0 && (openPassword || ownerPassword || keyLength >= 0))
    result = SetEncryption(pdf, openPassword, ownerPassword, keyLength, restrictions);
  const Crypto* crypto = result > 0 ? LoadedCrypto() : nullptr;
  if (result > 0 && !crypto) result = PDF_E_FAILED;
  Signer* signer = nullptr;
  if (result > 0) {
    try {
      signer = new Signer(*crypto);
    } catch (...) {
      result = PDF_E_OUT_OF_MEMORY;
    }
  }
  if (result > 0) {
    signer->base = {KeepSigner, DropSigner, SigningName, MaxDigestSize, CreateDigest};
    if (int loaded = LoadCertificate(certFile, password, signer->certificate)) result = loaded;
  }
  if (result > 0) {
    // Room for the signature: one made now, and more for a longer time or chain.
    try {
      signer->maxDigest = SignDetached(signer->certificate, nullptr, 0).size() + 4096;
    } catch (...) {}
    if (signer->maxDigest <= 4096) result = PDF_E_FAILED;
  }
  if (result > 0 && pdf->pageNumber) result = pdfEndPage(pdf);
  int certification = 0;
  if (result > 0) {
    if (int failed =
            MuTry(pdf->ctx, PDF_E_FAILED, [&] { certification = CertificationLevel(pdf->ctx, pdf->out.get()); }))
      result = failed;
  }
  if (result > 0 && certification == 1) result = PDF_E_ACCESS_DENIED;
  if (result > 0) {
    if (int refused = Allow(pdf, Change::kFields)) result = refused;
  }
  std::string invisibleName;
  bool signsNow = false;
  if (result > 0) {
    // Signatures already there stay valid: the new one is appended to the file they cover. A
    // document without signatures is written whole first, with the field, and signed in an update
    // appended to that file, so that the whole write is no different from an unsigned one.
    signsNow = HoldsSignatures(pdf);
    if (signsNow) pdf->keepSignatures = true;
    try {
      invisibleName = FreeFieldName(pdf, "Signature1");
    } catch (...) {
      result = PDF_E_OUT_OF_MEMORY;
    }
  }
  SignedField field{pdf->signatureField, pdf->signaturePage, pdf->signatureField != 0};
  if (result > 0 && !field.visible) {
    if (int failed = MuTry(pdf->ctx, PDF_E_FAILED, [&] {
          field.object = CreateInvisibleField(pdf->ctx, pdf->out.get(), invisibleName);
          field.page = 1;
        }))
      result = failed;
  }
  if (result > 0 && signsNow) {
    if (int failed = MuTry(pdf->ctx, PDF_E_FAILED,
                           [&] { SignField(pdf->ctx, pdf->out.get(), &signer->base, reason, location, field); }))
      result = failed;
  }
  if (result > 0 && !signsNow) {
    try {
      auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
      auto pending = std::make_unique<PendingSignature>(PendingSignature{signer, text(reason), text(location), field});
      KeepSigner(pdf->ctx, &signer->base);
      pdf->pendingSignature.reset(pending.release());
    } catch (...) {
      result = PDF_E_OUT_OF_MEMORY;
    }
  }
  if (signer) DropSigner(pdf->ctx, &signer->base);
  if (result < 0) {
    pdf->Close();
    return result;
  }
  return pdfCloseFile(pdf);
}

int pdfCloseAndSignFile(PDF* pdf, const char* certFile, const char* password, const char* reason,
                        const char* location) {
  return pdfCloseAndSignFileEx(pdf, nullptr, nullptr, -1, 0, certFile, password, reason, location);
}
