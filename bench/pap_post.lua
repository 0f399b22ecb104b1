-- wrk script of the PAP load run: every request posts one service
-- indication for one phone recipient as a PAP multipart/related body.
local boundary = "asdlfkjiurwghasf"
local control = '<?xml version="1.0"?>\r\n' ..
  '<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" "http://www.wapforum.org/DTD/pap_1.0.dtd">\r\n' ..
  '<pap><push-message push-id="bench@example.com">' ..
  '<address address-value="WAPPUSH=+447700900001/TYPE=PLMN@ppg.example.com"/>' ..
  '<quality-of-service delivery-method="unconfirmed"/></push-message></pap>'
local si = '<?xml version="1.0"?>\r\n' ..
  '<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" "http://www.wapforum.org/DTD/si.dtd">\r\n' ..
  '<si><indication href="http://www.example.com/news" si-id="1">Today\'s news</indication></si>'
wrk.method = "POST"
wrk.headers["Content-Type"] = 'multipart/related; boundary=' .. boundary .. '; type="application/xml"'
wrk.body = "--" .. boundary .. "\r\nContent-Type: application/xml\r\n\r\n" .. control .. "\r\n--" .. boundary ..
  "\r\nContent-Type: text/vnd.wap.si\r\n\r\n" .. si .. "\r\n--" .. boundary .. "--\r\n"

local refused = 0
function response(status, headers, body)
  if status ~= 202 then
    refused = refused + 1
    if refused <= 3 then io.stderr:write("status " .. status .. ": " .. body .. "\n") end
  end
end
