-- wrk script of the provisioning push load run: every request posts, for one
-- recipient, either an OMA client provisioning document (OXEL_BENCH_KIND=ota:
-- bootstrap, access point, proxy and MMS, two segments) or a plain text
-- message (OXEL_BENCH_KIND=text), as a form body.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
if os.getenv("OXEL_BENCH_KIND") == "ota" then
  wrk.body = "PhoneNumber=447700900001&OTAOMA_BOOTSTRAP_NAME=Example+Net" ..
             "&OTAOMA_NAPDEF_NAP-ADDRESS=internet.example&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3" ..
             "&OTAOMA_MMSCURL=http%3A%2F%2Fmms.example.com%2Fmms"
else
  wrk.body = "PhoneNumber=447700900001&Sender=Shop&Text=Your+order+1234+has+been+sent."
end

function response(status, headers, body)
  if status ~= 200 then
    io.stderr:write("status " .. status .. "\n")
  end
end
