# bash completion for vantrel-crawl
_vantrel_crawl() {
  local cur prev words cword
  _init_completion -s || return

  case $prev in
    -C | --directory | --save)
      _filedir -d
      return ;;
    -i | --input-file | --log | --netrc-file)
      _filedir
      return ;;
    --depth)
      COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 9 10' -- "$cur"))
      return ;;
    --capacity)
      COMPREPLY=($(compgen -W '1 2 4 8 16 32 64 128' -- "$cur"))
      return ;;
    --start-in)
      COMPREPLY=($(compgen -W '0 1 3 6 9 12 15 18 21 24 27 30 33 36 39 42 45 48' -- "$cur"))
      return ;;
    --run-for)
      COMPREPLY=($(compgen -W '1 3 6 9 12 15 18 21 24 27 30 33 36 39 42 45 48' -- "$cur"))
      return ;;
    --connections)
      COMPREPLY=($(compgen -W '1 2 3 4 5 6 8 10 12 16' -- "$cur"))
      return ;;
    --category | --proxy | --timeout | --tries | --user-agent | --wait)
      return ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '-C --directory= -i --input-file= --save= --depth= --capacity= --start-in=
      --run-for= --category= --english --block-markers --modern --proxy= --proxy-list
      --proxy-fallback-direct --timeout= --tries= --connections= --user-agent= --no-robots --wait= --random-wait --netrc --netrc-file= --json --log=
      -v --verbose --console -q --quiet -h --help -V --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi

  # The first word that is not an option (nor an option's value) picks a command.
  local i command= verb=
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      -C | -i | --directory | --input-file | --save | --depth | --capacity | --start-in | --run-for | \
        --category | --proxy | --log | --netrc-file) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then command=${words[i]}; elif [[ -z $verb ]]; then verb=${words[i]}; fi ;;
    esac
  done
  case $command in
    '') COMPREPLY=($(compgen -W 'keywords markers http:// https://' -- "$cur")) ;;
    keywords | markers) [[ -z $verb ]] && COMPREPLY=($(compgen -W 'list add delete' -- "$cur")) ;;
  esac
} &&
  complete -F _vantrel_crawl vantrel-crawl
