-- pipeline: 16 requests in one write, the next 16 once all 16 answers are in; wrk counts
-- each answer as a request. GETs of the URL's path, or with the argument "post" (wrk ...
-- -- post) the front end's JSON POST.
local depth = 16

function init(args)
  if args[1] == "post" then
    wrk.method = "POST"
    wrk.body = "{}"
    wrk.headers["Content-Type"] = "application/json"
  end
  local batch = {}
  for i = 1, depth do
    batch[i] = wrk.format()
  end
  pipelined = table.concat(batch)
end

function request()
  return pipelined
end
