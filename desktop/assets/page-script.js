// The page script is added here.
