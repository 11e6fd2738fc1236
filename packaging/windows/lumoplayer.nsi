; The Windows installer: LumoPlayer-VERSION-setup.exe, built on Linux with
; makensis by scripts/build-windows.sh (-DVERSION=... -DBIN_DIR=... -DOUT_FILE=...
; -DICON=... -DLICENCE=... -DWELCOME_BITMAP=...).
; Installs for every user of the machine into Program Files, with a Start-menu
; entry and an uninstaller listed in Apps & features. It downloads nothing: when
; the WebView2 runtime is missing it says where to get it.
;
; The folder is always $PROGRAMFILES64\LumoPlayer and cannot be chosen (no
; folder page; /D= is not followed). Program Files lets only administrators
; write, so no ordinary user can replace lumoapp.exe or the WebView2 loader
; that every user of the machine then runs. A folder elsewhere would inherit
; whatever its parent allows (on a FAT or exFAT drive, anything), and an ACL
; set on the folder alone would not stop a user who may write to its parent
; from renaming it away and putting their own in its place.
Unicode true
!include "MUI2.nsh"
!include "WinMessages.nsh"
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define PRODUCT "LumoPlayer"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\LumoPlayer"
; The class of LumoPlayer's window, by which a running LumoPlayer is found.
!define APP_WINDOW_CLASS "LumoPlayerWindow"
; The runtime's client id, under which EdgeUpdate records the installed version ("pv").
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT} ${VERSION}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "lumoapp"
VIAddVersionKey /LANG=1033 "LegalCopyright" "lumoapp"

; The Modern UI's pages, with our icon: welcome, licence, progress, and a
; finish page that can start LumoPlayer. The uninstaller asks, then works.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WELCOME_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartInstalled
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENCE}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The installer runs as administrator; LumoPlayer is started by the shell
; instead, as the person who is signed in, so that it neither runs elevated
; nor keeps its profile and log in an administrator's folder.
Function StartInstalled
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\lumoapp.exe"'
FunctionEnd

; A running LumoPlayer holds its program files: the person is asked to let
; it close (a silent run closes it), and the files are replaced or removed only
; once it has ended.
!macro CLOSE_RUNNING PREFIX
Function ${PREFIX}CloseRunning
  FindWindow $0 "${APP_WINDOW_CLASS}"
  StrCmp $0 0 done
  MessageBox MB_OKCANCEL|MB_ICONINFORMATION "LumoPlayer is running.$\r$\n$\r$\nClick OK to close it and go on, or Cancel to stop." /SD IDOK IDOK close
  Abort
close:
  SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  StrCpy $1 0
wait:
  Sleep 250
  IntOp $1 $1 + 1
  IntCmp $1 80 stuck
  FindWindow $0 "${APP_WINDOW_CLASS}"
  StrCmp $0 0 0 wait
  ; The window is gone; the program's file is free once its process has ended.
  IfFileExists "$INSTDIR\lumoapp.exe" 0 done
  ClearErrors
  FileOpen $2 "$INSTDIR\lumoapp.exe" a
  IfErrors wait
  FileClose $2
  Goto done
stuck:
  MessageBox MB_OK|MB_ICONSTOP "LumoPlayer did not close. Close it, then try again." /SD IDOK
  Abort
done:
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  ; Only Program Files (see the top of this file): a folder given with /D=
  ; is not used, and the person is told.
  StrCpy $0 "$INSTDIR"
  StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  StrCmp $0 $INSTDIR +2
  MessageBox MB_OK|MB_ICONINFORMATION "LumoPlayer is installed into $INSTDIR for every user of this computer; the folder $0 is not used." /SD IDOK
  Call CloseRunning
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  Call un.CloseRunning
FunctionEnd

; The runtime is installed per machine (32-bit registry view) or per user.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" 0 +2
  ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  StrCmp $0 "" missing
  StrCmp $0 "0.0.0.0" missing
  DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  Return
missing:
  DetailPrint "The Microsoft Edge WebView2 Runtime is not installed."
  MessageBox MB_OK|MB_ICONEXCLAMATION "LumoPlayer needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from Microsoft (https://go.microsoft.com/fwlink/p/?LinkId=2124703), then start LumoPlayer." /SD IDOK
FunctionEnd

; An install by an older installer, which let the folder be chosen, may be
; elsewhere: its programs are removed, so that no copy that users may change
; stays behind (its entries are replaced by this install's).
Function RemoveElsewhere
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $0 "" done
  StrCmp $0 $INSTDIR done
  IfFileExists "$0\lumoapp.exe" 0 done
  DetailPrint "Removing the earlier install in $0."
  Delete "$0\lumoapp.exe"
  Delete "$0\WebView2Loader.dll"
  Delete "$0\flv-encrypt.exe"
  Delete "$0\uninstall.exe"
  RMDir "$0"
done:
FunctionEnd

Section "LumoPlayer"
  Call RemoveElsewhere
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}\lumoapp.exe"
  File "${BIN_DIR}\WebView2Loader.dll"
  File "${BIN_DIR}\flv-encrypt.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\lumoapp.exe" "" "$INSTDIR\lumoapp.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "lumoapp"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumoapp.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  Call CheckWebView2
SectionEnd

; What stays: each user's %LOCALAPPDATA%\LumoPlayer (the web view's profile
; and the log file), which the uninstaller, run once for the machine, leaves.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\lumoapp.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\flv-encrypt.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
