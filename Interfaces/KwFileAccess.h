// The file access component KwFileAccess: the class GetFileInfo (ProgID KwFileAccess.GetFileInfo)
// with its dual interface IGetFileInfo, through which the document server reads the size and
// last-write time of a source file and copies files from network shares under the configured
// account.
//
// A share path (\\host\share\path or //host/share/path) is read over libsmbclient: with the
// account held by Impersonate when the object is logged on, anonymously otherwise. A local path
// is read by the process itself. File handles are numbers of this module, valid until
// ReleaseHandle (or until the object that opened them goes).
#pragma once

#include "Platform/Com/Unknown.h"

struct IGetFileInfo : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("B13DA40F-1965-40C0-93E0-E9B199694EF7");

  virtual HRESULT SetFilePath(BSTR FileName) = 0;                               // DISPID 1
  virtual HRESULT GetFileHandle(LONG* Handle) = 0;                              // 2
  virtual HRESULT Impersonate(BSTR UserName, BSTR Domain, BSTR Password) = 0;   // 3
  virtual HRESULT UnImpersonate() = 0;                                          // 4
  virtual HRESULT PerformLogon(BSTR UserName, BSTR Domain, BSTR Password) = 0;  // 5
  virtual HRESULT get_LoginFailed(LONG* pVal) = 0;                              // 6
  virtual HRESULT ReleaseHandle(LONG Handle) = 0;                               // 7
  virtual HRESULT get_FileSize(LONG* pVal) = 0;                                 // 8
  virtual HRESULT get_DateTime(LONG* pVal) = 0;                                 // 9
  virtual HRESULT UNCCopyFile(BSTR FromPath, BSTR ToPath) = 0;                  // 10
};
inline constexpr IID IID_IGetFileInfo = IGetFileInfo::iid;

inline constexpr CLSID CLSID_GetFileInfo = kw::MakeGuid("35AA51A1-11CD-478F-987C-E07D56FD13EF");
inline constexpr GUID LIBID_KWFILEACCESSLib = kw::MakeGuid("005B2EAC-26AE-4300-858F-9715D12BA056");
inline constexpr const char* kGetFileInfoProgId = "KwFileAccess.GetFileInfo";
