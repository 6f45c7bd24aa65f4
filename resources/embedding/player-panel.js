// placeholder user script, replaced below
