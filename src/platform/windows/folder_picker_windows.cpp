// The folder picker on Windows: the common item dialog in folder mode. It runs on the
// caller's thread with its own apartment, so a worker thread may show it.
#ifdef _WIN32
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

#include "platform/folder_picker.h"

namespace q472 {

namespace fs = std::filesystem;

namespace {

// Converts UTF-8 to UTF-16 for the dialog title. The length is given explicitly, so `n` counts
// exactly the characters, with no terminator.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Prints the reason and the HRESULT in hex on stderr; the caller sees only an empty result, the
// same as after a cancel.
void say_cancelled(const char* why, HRESULT hr) {
  std::fprintf(stderr, "The folder picker could not open (%s, 0x%08lx).\n", why, static_cast<unsigned long>(hr));
}

// Calls Release on the held COM interface when the scope ends, so every early return frees what
// was obtained.
template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

std::optional<fs::path> show(const std::string& title, const std::optional<fs::path>& start) {
  Released<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p));
  if (FAILED(hr)) {
    say_cancelled("no file dialog", hr);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  // Adds to the dialog's own options: folders only, file system paths only, and the path must
  // exist.
  if (SUCCEEDED(dialog.p->GetOptions(&options)))
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog.p->SetTitle(widen(title).c_str());
  if (start) {
    // The shell names folders only by absolute paths.
    std::error_code ec;
    const fs::path folder = fs::absolute(*start, ec);
    Released<IShellItem> item;
    if (!ec && SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item.p))))
      dialog.p->SetFolder(item.p);
  }
  hr = dialog.p->Show(nullptr);
  // A cancel by the user is no failure and prints nothing.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(hr)) {
    say_cancelled("the dialog did not show", hr);
    return std::nullopt;
  }
  Released<IShellItem> result;
  if (FAILED(dialog.p->GetResult(&result.p))) return std::nullopt;
  PWSTR name = nullptr;
  // SIGDN_FILESYSPATH asks for a file system path; the shell's string is freed once it has been
  // copied into `picked`.
  if (FAILED(result.p->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
  fs::path picked(name);
  CoTaskMemFree(name);
  return picked;
}

}  // namespace

std::optional<fs::path> pick_folder(const std::string& title, const std::optional<fs::path>& start) {
  // RPC_E_CHANGED_MODE means the thread already has another apartment, and the dialog is still
  // tried. CoUninitialize runs only after a successful init, S_FALSE included, so the calls stay
  // balanced.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
    say_cancelled("COM did not start", init);
    return std::nullopt;
  }
  std::optional<fs::path> picked = show(title, start);
  if (SUCCEEDED(init)) CoUninitialize();
  return picked;
}

}  // namespace q472
#endif
