-- SPDX-License-Identifier: GPL-3.0-or-later
-- A library whose top level fails.
error("the library cannot start", 0)
