!echo hello
!
EXECUTE /no/such/file
EXECUTE

nothing
