-- not-modified: a cache revalidation. run.py passes the Last-Modified value the server
-- itself sent for the path (wrk ... -- "<date>"), so a correct server answers 304.
function init(args)
  if args[1] ~= nil then
    wrk.headers["If-Modified-Since"] = args[1]
  end
end
