"""The file formats the `tevora` command reads and writes, each behind the
`Table` of `tables`: csv/, xlsx/, arrowfile; and what the command writes
besides, the report (`report`) and the output file put in place (`output`)."""
