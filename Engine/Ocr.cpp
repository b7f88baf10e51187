/*
 * Makes a searchable PDF by running an external program in a scratch folder and copying its result
 * to the caller's path. The program and the input are looked for before the run, so that a missing
 * one gets its own message instead of a bare exit code. Empty paths give E_INVALIDARG without a
 * text; the later failures go through one helper that attaches the message.
 */
#include "Engine/Ocr.h"

#include "Interfaces/KwConvertCom.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/TempFile.h"

namespace kw::engine {

namespace {

constexpr char kTesseract[] = "tesseract";

HRESULT Failed(const std::string& what) { return ReportError(what, IKwConverter::iid, E_FAIL); }

}  // namespace

bool IsOcrInstalled() { return !FindProgramInPath(kTesseract).empty(); }

HRESULT MakeSearchablePdf(const std::string& input, const std::string& output) {
  if (input.empty() || output.empty()) return E_INVALIDARG;
  const std::string program = FindProgramInPath(kTesseract);
  if (program.empty()) return Failed("Tesseract is not installed");
  if (!FileExists(input)) return Failed("\"" + input + "\" cannot be read");
  Result<TempDir> work = TempDir::Create(TempFolder(), "ocr");
  if (!work) return Failed("No folder for the OCR run: " + work.error().message());

  // Tesseract appends the extension to this base itself, so the run leaves searchable.pdf, the
  // name copied at the end.
  const std::string base = work->path() + "/searchable";
  RunOptions options;
  options.argv = {program, input, base, "-l", "eng", "pdf"};
  options.workingFolder = work->path();
  // Several runs may go at once: each keeps to one thread.
  options.environment = {{"OMP_THREAD_LIMIT", "1"}};
  options.timeoutMs = kOcrTimeLimitMs;
  options.output = StdStream::Null();
  options.error = StdStream::Null();
  const Result<RunResult> run = RunProgram(options);
  if (!run) return Failed("Tesseract cannot be started: " + run.error().message());
  if (run->timedOut) return Failed("Tesseract overran its time limit");
  if (!run->exited || run->exitCode != 0) return Failed("Tesseract failed on \"" + input + "\"");
  // Reached only after exit code 0, so a failed or overrun run leaves the output path untouched.
  const Result<void> copied = CopyFile(base + ".pdf", output);
  return copied ? S_OK : Failed("\"" + output + "\" cannot be written: " + copied.error().message());
}

}  // namespace kw::engine
