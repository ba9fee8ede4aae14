; vantorra-setup.exe: the per-user installer of the Windows launcher, and
; the uninstall.exe it writes. Built by installer/CMakeLists.txt, which
; defines OUTFILE, LAUNCHER_EXE, UNINSTALL_FILES_EXE, ICON, FINISH_BITMAP, VERSION,
; VERSION_NUMBERS (four dotted numbers), PUBLISHER and, to sign the setup
; and uninstaller files, SIGN (a command that takes the file's path).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantorra"
!define BUSY_TEXT "Close the Vantorra launcher first"

Name "Vantorra"
OutFile "${OUTFILE}"
; The launcher's own folder is the install root: the game and launcher-data
; go beside it.
InstallDir "$LOCALAPPDATA\Programs\Vantorra"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "Vantorra launcher ${VERSION}"

VIProductVersion "${VERSION_NUMBERS}"
VIAddVersionKey "ProductName" "Vantorra"
VIAddVersionKey "FileDescription" "Vantorra setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!ifdef SIGN
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${FINISH_BITMAP}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vantorra-launcher.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the Vantorra launcher"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running launcher holds launcher-data\launcher.lock open without sharing:
; opening it fails until that launcher ends. Its executable can't be
; replaced meanwhile, and nothing may be removed under it.
!macro RefuseWhileRunning
  ${If} ${FileExists} "$INSTDIR\launcher-data\launcher.lock"
    ClearErrors
    FileOpen $0 "$INSTDIR\launcher-data\launcher.lock" a
    ${If} ${Errors}
      MessageBox MB_ICONSTOP|MB_OK "${BUSY_TEXT}" /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
    FileClose $0
  ${EndIf}
!macroend

Section "Vantorra launcher" SecLauncher
  SectionIn RO
  !insertmacro RefuseWhileRunning
  SetOutPath "$INSTDIR"
  ; Only the launcher and the uninstaller: an existing game and
  ; launcher-data stay as they are.
  File "/oname=vantorra-launcher.exe" "${LAUNCHER_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Vantorra.lnk" "$INSTDIR\vantorra-launcher.exe" "" \
    "$INSTDIR\vantorra-launcher.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Vantorra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vantorra-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  CreateShortcut "$DESKTOP\Vantorra.lnk" "$INSTDIR\vantorra-launcher.exe" "" \
    "$INSTDIR\vantorra-launcher.exe" 0
SectionEnd

; A silent install takes the desktop shortcut with /DESKTOP on its command line.
Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DESKTOP" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecLauncher} "The launcher, which installs and updates the game."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A shortcut to the launcher on the desktop."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  ; The game files go by the installed manifest, under the install lock; a
  ; running launcher stops the uninstaller before anything is removed.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\uninstall-files.exe" "${UNINSTALL_FILES_EXE}"
  ExecWait '"$PLUGINSDIR\uninstall-files.exe" "$INSTDIR"' $0
  ${If} $0 == 4
    MessageBox MB_ICONSTOP|MB_OK "${BUSY_TEXT}" /SD IDOK
    SetErrorLevel 4
    Quit
  ${ElseIf} $0 != 0
    MessageBox MB_ICONSTOP|MB_OK "Some game files couldn't be removed. Close the game and try again." /SD IDOK
    SetErrorLevel 1
    Quit
  ${EndIf}
  Delete "$INSTDIR\vantorra-launcher.exe"
  Delete "$INSTDIR\vantorra-launcher.exe.old"
  Delete "$INSTDIR\vantorra-launcher.exe.new"
  Delete "$SMPROGRAMS\Vantorra.lnk"
  Delete "$DESKTOP\Vantorra.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  ; Whatever the player put there keeps the folder.
  RMDir "$INSTDIR"
SectionEnd
