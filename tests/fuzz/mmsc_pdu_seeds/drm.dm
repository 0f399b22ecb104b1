
--b1
Content-type: application/vnd.oma.drm.rights+xml

<o-ex:rights/>
--b1
Content-type: image/jpeg
Content-location: ../x/pic.jpg

JPEGDATA
--b1--
