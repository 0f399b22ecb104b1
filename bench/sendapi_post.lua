-- wrk script of the send API load run: every request posts one text message
-- for ten recipients as a form body.
local recipients = {}
for i = 0, 9 do recipients[#recipients + 1] = string.format("4477009%05d", i) end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.body = "PhoneNumber=" .. table.concat(recipients, "%2C") ..
           "&Sender=Shop&Text=Your+order+1234+has+been+sent.+Thank+you+for+shopping+with+us."

-- Every request is a connection of its own (the gateway answers HTTP/1.0 and
-- closes), which wrk reconnects by itself.
function response(status, headers, body)
  if status ~= 200 then
    io.stderr:write("status " .. status .. "\n")
  end
end
