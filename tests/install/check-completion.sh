#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# check-completion.sh BIN_DIR: the bash completions complete what the programs of BIN_DIR take
# (they read the programs' own --help, so a change of its layout shows here).
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
export PATH="$1:$PATH"
source /usr/share/bash-completion/bash_completion
source "$root/resources/completion/sonquill-remote"
source "$root/resources/completion/sonquill-defaults"
status=0
# expect FUNCTION LINE WORDS...: completing LINE (at its end) offers exactly WORDS.
expect() {
    local function=$1 line=$2
    shift 2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    if [[ "${COMPREPLY[*]}" != "$*" ]]; then
        echo "\"$line\": offered \"${COMPREPLY[*]}\", expected \"$*\""
        status=1
    fi
}
expect _sonquill_remote "sonquill-remote is" isRecording isPlaying isMute isScheduled
expect _sonquill_remote "sonquill-remote help sp" splitNow
expect _sonquill_remote "sonquill-remote connectToURL " --snqid --toURL
expect _sonquill_remote "sonquill-remote scheduleRecording --c" --closewindow
expect _sonquill_remote "sonquill-remote mute --value " true false
expect _sonquill_defaults "sonquill-defaults de" delete
expect _sonquill_defaults "sonquill-defaults write Encod" Encoder
expect _sonquill_defaults "sonquill-defaults write DeleteAIFF " true false
exit $status
