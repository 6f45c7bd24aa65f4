-- SPDX-License-Identifier: GPL-3.0-or-later
-- A library that returns no handler table.
return 42
