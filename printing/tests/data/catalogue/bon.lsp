<?xml version="1.0" encoding="UTF-8"?>
<printer version="1" output="png" target="kueche/" dpi="203" monochrome="true">
  <paper size="roll" width="80" printable-width="72"/>
</printer>
