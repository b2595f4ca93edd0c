; The Kerbstone Telemetry installer (NSIS): a per-user install that needs no administrator rights.
; NSIS rather than an MSI from wixl: wixl has no dialogs, so the start-with-Windows choice could not
; be offered as a checkbox, and NSIS gives one 64-bit setup.exe with a silent mode that runs alike on
; Windows and under Wine, where the tests install it.
; The build passes the facts it owns:
;   makensis /DVERSION=1.2.3 /DFILE_VERSION=0.1.2.3 /DPROGRAM=path\Kerbstone.exe /DICON=kerbstone.ico
;            /DOUTFILE=Kerbstone-VERSION-setup.exe kerbstone.nsi
; Command line of the installer: /S installs silently; /NOAUTOSTART leaves out the start with
; Windows (it is on by default); /D=folder picks another program folder (last, unquoted).
; The user's key file (%APPDATA%\Kerbstone\iracing_config) is the user's data: the installer never
; writes it and the uninstaller never removes it.

; The program is x64 only, and so is the Wine it runs under on Linux (no 32-bit part): a 64-bit
; installer.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | FILE_VERSION | PROGRAM | ICON | OUTFILE
  !error "VERSION, FILE_VERSION, PROGRAM, ICON and OUTFILE must be defined"
!endif

!define PRODUCT "Kerbstone Telemetry"
!define PUBLISHER "Kerbstone"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kerbstone"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Kerbstone"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The running program's hidden window (its class, MAIN_WINDOW_CLASS, the build passes from
; app/main_window.h) and its exit command (app/status.h). Versions up to 0.3.9 registered the class
; under an older name: an upgrade looks for that too.
!ifndef MAIN_WINDOW_CLASS
  !error "MAIN_WINDOW_CLASS must be defined"
!endif
!define OLD_MAIN_WINDOW_CLASS "MainHiddenWindowClass"
!define HWND_MESSAGE -3
!define IDM_EXIT_APP 1001
; How long the running copy gets to end after its exit command, and after it is stopped.
!define EXIT_DEADLINE_MS 10000
!define TERMINATE_DEADLINE_MS 5000
!define SYNCHRONIZE_AND_TERMINATE 0x00100001

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kerbstone"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${FILE_VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${FILE_VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kerbstone.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; 1 when a running copy was ended, so that a silent upgrade starts the new one again.
Var RunningCopyEnded

; A running copy holds Kerbstone.exe open: ask it to exit (as the tray's "Exit Application" does)
; and wait for its process to end, up to a deadline; a copy that does not end by then (hung) is
; stopped, so that the files can be replaced.
!macro CLOSE_RUNNING_COPY un
  Function ${un}CloseRunningCopy
    FindWindow $0 "${MAIN_WINDOW_CLASS}" "" ${HWND_MESSAGE}
    ${If} $0 = 0
      FindWindow $0 "${OLD_MAIN_WINDOW_CLASS}" "" ${HWND_MESSAGE}
    ${EndIf}
    ${If} $0 <> 0
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE_AND_TERMINATE}, i 0, i r1) p .r2'
      SendMessage $0 ${WM_COMMAND} ${IDM_EXIT_APP} 0 /TIMEOUT=2000
      ${If} $2 <> 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${EXIT_DEADLINE_MS}) i .r3'
        ${If} $3 <> 0
          System::Call 'kernel32::TerminateProcess(p r2, i 1) i'
          System::Call 'kernel32::WaitForSingleObject(p r2, i ${TERMINATE_DEADLINE_MS}) i'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r2) i'
      ${EndIf}
      StrCpy $RunningCopyEnded 1
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPY ""
!insertmacro CLOSE_RUNNING_COPY "un."

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call CloseRunningCopy
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=Kerbstone.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\Kerbstone.exe" "" "$INSTDIR\Kerbstone.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kerbstone.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; An upgrade without the start with Windows takes away the entry an earlier install wrote.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
SectionEnd

Section "Start ${PRODUCT} with Windows (in the tray)" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\Kerbstone.exe" --tray'
SectionEnd

; A silent upgrade (an update run by a script or by the program's own download) puts back the copy
; it ended, in the tray as the start with Windows does; its working folder, where its log goes, is
; the user's Kerbstone folder. An interactive install offers "Start now" on its last page instead.
Function .onInstSuccess
  ${If} ${Silent}
  ${AndIf} $RunningCopyEnded = 1
    CreateDirectory "$LOCALAPPDATA\Kerbstone"
    SetOutPath "$LOCALAPPDATA\Kerbstone"
    Exec '"$INSTDIR\Kerbstone.exe" --tray'
  ${EndIf}
FunctionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOAUTOSTART" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningCopy
  Delete "$INSTDIR\Kerbstone.exe"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
