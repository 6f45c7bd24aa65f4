# SPDX-License-Identifier: GPL-3.0-or-later
[Desktop Entry]
Type=Application
Name=Sonquill Scheduled Recording
Comment=Hands a scheduled recording from the Sonquill calendar to a running Sonquill
Exec=SNQiCalHelper %f
NoDisplay=true
Terminal=false
